// Test media for the cache tests, made with GStreamer's gst-launch-1.0 (Debian's
// gstreamer1.0-tools, with the encoders of gstreamer1.0-plugins-good/-base) into the build tree
// and kept there: later runs reuse what an earlier run made.
//
// The big video is too slow to encode whole on a small machine, so it is put together here: one
// second of ordinary VP8 (a key frame, then frames that refer back to it) is encoded once and
// repeated into a WebM file of 200 MiB, its index (Cues) in front of the clusters so that a player
// reading over the network can seek without reading the whole file first. It is shaped like what
// video sites serve: a key frame every second at a few Mbit/s. An earlier version of it was all
// key frames of noise at about 50 Mbit/s; the web engine's decoder could not keep up with that on
// a busy two-core machine and the player sat "waiting" for good while the listener had nothing
// left to answer.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, openSync,
  readSync, writeSync, closeSync, createReadStream } from "node:fs";
import { join } from "node:path";

const run = promisify(execFile);

async function gst(pipeline) {
  await run("gst-launch-1.0", ["-q", ...pipeline.split(/\s+/).filter(Boolean)], { timeout: 120000 });
}

// Writes `make(tmp)` to `path` only when the file is not there yet; a half-made file never gets
// the final name.
async function once(path, make) {
  if (existsSync(path)) return;
  const tmp = `${path}.part`;
  rmSync(tmp, { recursive: true, force: true });
  await make(tmp);
  renameSync(tmp, path);
}

function sha256(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash("sha256");
    createReadStream(path).on("data", (d) => hash.update(d)).on("end", () => resolve(hash.digest("hex"))).on("error", reject);
  });
}

// --- A small WebM writer: EBML elements with sizes known up front. ---

function sizeField(n, width = 0) {
  let length = width || 1;
  if (!width) while (length < 8 && n >= 2 ** (7 * length) - 1) length++;
  const out = Buffer.alloc(length);
  let v = BigInt(n);
  for (let i = length - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  out[0] |= 1 << (8 - length);
  return out;
}

function element(id, payload) {
  return Buffer.concat([uint(id), sizeField(payload.length), payload]);
}

function uint(value, width = 0) {
  let v = BigInt(value);
  const bytes = [];
  do {
    bytes.unshift(Number(v & 0xffn));
    v >>= 8n;
  } while (v > 0n);
  while (bytes.length < width) bytes.unshift(0);
  return Buffer.from(bytes);
}

const text = (s) => Buffer.from(s, "utf8");
function float64(x) {
  const b = Buffer.alloc(8);
  b.writeDoubleBE(x);
  return b;
}

const ID = {
  EBML: 0x1a45dfa3, EBMLVersion: 0x4286, EBMLReadVersion: 0x42f7, EBMLMaxIDLength: 0x42f2,
  EBMLMaxSizeLength: 0x42f3, DocType: 0x4282, DocTypeVersion: 0x4287, DocTypeReadVersion: 0x4285,
  Segment: 0x18538067, Info: 0x1549a966, TimecodeScale: 0x2ad7b1, Duration: 0x4489, MuxingApp: 0x4d80,
  WritingApp: 0x5741, Tracks: 0x1654ae6b, TrackEntry: 0xae, TrackNumber: 0xd7, TrackUID: 0x73c5,
  TrackType: 0x83, FlagLacing: 0x9c, CodecID: 0x86, DefaultDuration: 0x23e383, Video: 0xe0,
  PixelWidth: 0xb0, PixelHeight: 0xba, Cues: 0x1c53bb6b, CuePoint: 0xbb, CueTime: 0xb3,
  CueTrackPositions: 0xb7, CueTrack: 0xf7, CueClusterPosition: 0xf1, Cluster: 0x1f43b675,
  Timecode: 0xe7, SimpleBlock: 0xa3,
};

// VP8 marks an inter frame with the lowest bit of its first byte.
const isKeyFrame = (frame) => (frame[0] & 1) === 0;

// `frames` is one group of pictures: it must open with a key frame, and the file repeats it, so a
// group never refers to a frame of another. One cluster per second, each opening with a key frame,
// so that every cue lands where decoding can start.
function writeWebm(path, { frames, width, height, fps, totalBytes }) {
  if (frames.length === 0) throw new Error("no frames to repeat");
  const frameMs = 1000 / fps;
  const plan = [];
  let bytes = 0;
  for (let i = 0; bytes < totalBytes; i++) {
    const frame = frames[i % frames.length];
    plan.push(frame);
    bytes += frame.length;
  }
  const clusters = [];
  for (let first = 0; first < plan.length; first += fps) clusters.push({ first, count: Math.min(fps, plan.length - first) });
  for (const c of clusters) {
    if (!isKeyFrame(plan[c.first])) throw new Error(`the cluster at frame ${c.first} does not open with a key frame`);
  }
  const blockHeader = (relativeMs, key) => {
    const b = Buffer.alloc(4);
    b[0] = 0x81; // track 1
    b.writeInt16BE(relativeMs, 1);
    b[3] = key ? 0x80 : 0;
    return b;
  };
  const clusterHead = (c) => {
    const timecode = element(ID.Timecode, uint(Math.round(c.first * frameMs), 4));
    let payload = timecode.length;
    for (let i = 0; i < c.count; i++) {
      const block = 4 + plan[c.first + i].length;
      payload += 1 + sizeField(block, 4).length + block;
    }
    return { timecode, payload };
  };
  for (const c of clusters) Object.assign(c, clusterHead(c));

  const durationMs = plan.length * frameMs;
  const ebml = element(ID.EBML, Buffer.concat([
    element(ID.EBMLVersion, uint(1)), element(ID.EBMLReadVersion, uint(1)),
    element(ID.EBMLMaxIDLength, uint(4)), element(ID.EBMLMaxSizeLength, uint(8)),
    element(ID.DocType, text("webm")), element(ID.DocTypeVersion, uint(2)), element(ID.DocTypeReadVersion, uint(2)),
  ]));
  const info = element(ID.Info, Buffer.concat([
    element(ID.TimecodeScale, uint(1000000)), element(ID.Duration, float64(durationMs)),
    element(ID.MuxingApp, text("plimo e2e")), element(ID.WritingApp, text("plimo e2e")),
  ]));
  const tracks = element(ID.Tracks, element(ID.TrackEntry, Buffer.concat([
    element(ID.TrackNumber, uint(1)), element(ID.TrackUID, uint(1)), element(ID.TrackType, uint(1)),
    element(ID.FlagLacing, uint(0)), element(ID.CodecID, text("V_VP8")),
    element(ID.DefaultDuration, uint(Math.round(1e9 / fps))),
    element(ID.Video, Buffer.concat([element(ID.PixelWidth, uint(width)), element(ID.PixelHeight, uint(height))])),
  ])));
  // Fixed-width positions make the size of the index independent of the positions it holds.
  const cues = (positions) => element(ID.Cues, Buffer.concat(clusters.map((c, i) => element(ID.CuePoint, Buffer.concat([
    element(ID.CueTime, uint(Math.round(c.first * frameMs), 4)),
    element(ID.CueTrackPositions, Buffer.concat([element(ID.CueTrack, uint(1)), element(ID.CueClusterPosition, uint(positions[i], 8))])),
  ])))));
  const headSize = info.length + tracks.length + cues(clusters.map(() => 0)).length;
  const positions = [];
  let at = headSize;
  for (const c of clusters) {
    positions.push(at);
    at += 4 + sizeField(c.payload, 8).length + c.payload;
  }
  const segmentSize = at;

  const fd = openSync(path, "w");
  try {
    const put = (b) => writeSync(fd, b);
    put(ebml);
    put(Buffer.concat([uint(ID.Segment), sizeField(segmentSize, 8)]));
    put(info);
    put(tracks);
    put(cues(positions));
    for (const c of clusters) {
      put(Buffer.concat([uint(ID.Cluster), sizeField(c.payload, 8), c.timecode]));
      for (let i = 0; i < c.count; i++) {
        const frame = plan[c.first + i];
        put(Buffer.concat([uint(ID.SimpleBlock), sizeField(4 + frame.length, 4), blockHeader(Math.round(i * frameMs), isKeyFrame(frame))]));
        put(frame);
      }
    }
  } finally {
    closeSync(fd);
  }
  return { durationMs, frames: plan.length };
}

// --- Reading a WebM file's layout back: where its index and clusters are, which blocks are key
// frames. Only element headers are read, so a file of hundreds of MiB takes a moment. ---

function readAt(fd, position, length) {
  const out = Buffer.alloc(length);
  const got = readSync(fd, out, 0, length, position);
  return out.subarray(0, got);
}

// The element header at the start of `b`: its id, the size of its payload and of the header.
function header(b) {
  const width = (first) => Math.clz32(first) - 23;
  const idLength = width(b[0]);
  const sizeLength = width(b[idLength]);
  if (idLength < 1 || idLength > 4 || sizeLength < 1 || sizeLength > 8) throw new Error("not an EBML element");
  let size = BigInt(b[idLength] & (0xff >> sizeLength));
  for (let i = 1; i < sizeLength; i++) size = (size << 8n) | BigInt(b[idLength + i]);
  return { id: b.readUIntBE(0, idLength), size: Number(size), length: idLength + sizeLength };
}

// The children of the element whose payload lies at [from, to): id, payload position and size.
function children(fd, from, to) {
  const out = [];
  for (let at = from; at < to;) {
    const h = header(readAt(fd, at, 12));
    out.push({ id: h.id, start: at, at: at + h.length, size: h.size });
    at += h.length + h.size;
  }
  return out;
}

const uintOf = (b) => Number(b.reduce((v, x) => (v << 8n) | BigInt(x), 0n));

// The duration, the index (cue times and the cluster positions they name, relative to the
// segment's payload as in the file), and per cluster its position, its blocks and key frames.
export function webmLayout(path) {
  const fd = openSync(path, "r");
  try {
    const [ebml] = children(fd, 0, 1);
    const [segment] = children(fd, ebml.at + ebml.size, ebml.at + ebml.size + 1);
    if (ebml.id !== ID.EBML || segment.id !== ID.Segment) throw new Error(`${path} is not a WebM file`);
    const top = children(fd, segment.at, segment.at + segment.size);
    const info = top.find((e) => e.id === ID.Info);
    const duration = children(fd, info.at, info.at + info.size).find((e) => e.id === ID.Duration);
    const durationMs = duration.size === 4 ? readAt(fd, duration.at, 4).readFloatBE(0) : readAt(fd, duration.at, 8).readDoubleBE(0);
    const cuesAt = top.findIndex((e) => e.id === ID.Cues);
    const cues = cuesAt < 0 ? [] : children(fd, top[cuesAt].at, top[cuesAt].at + top[cuesAt].size).map((point) => {
      const fields = children(fd, point.at, point.at + point.size);
      const time = fields.find((e) => e.id === ID.CueTime);
      const track = fields.find((e) => e.id === ID.CueTrackPositions);
      const position = children(fd, track.at, track.at + track.size).find((e) => e.id === ID.CueClusterPosition);
      return { timeMs: uintOf(readAt(fd, time.at, time.size)), position: uintOf(readAt(fd, position.at, position.size)) };
    });
    const clusters = top.filter((e) => e.id === ID.Cluster).map((c) => {
      const blocks = children(fd, c.at, c.at + c.size).filter((e) => e.id === ID.SimpleBlock)
        .map((b) => (readAt(fd, b.at + 3, 1)[0] & 0x80) !== 0);
      return { position: c.start - segment.at, blocks: blocks.length, keys: blocks.filter(Boolean).length, opensWithKey: blocks[0] === true };
    });
    return {
      durationMs, cues, clusters,
      cuesBeforeClusters: cuesAt >= 0 && cuesAt < top.findIndex((e) => e.id === ID.Cluster),
    };
  } finally {
    closeSync(fd);
  }
}

// Makes (or finds) every file the cache tests use. Each comes with its path, size, media type and
// SHA-256, and the first 100 bytes in hex.
export async function testMedia(dir) {
  mkdirSync(dir, { recursive: true });
  const files = {
    image: { name: "picture.png", type: "image/png", width: 48, height: 32 },
    video: { name: "clip.webm", type: "video/webm", seconds: 4 },
    audio: { name: "tone.ogg", type: "audio/ogg", seconds: 4 },
    big: { name: "big-200m-gop.webm", type: "video/webm" },
  };
  await once(join(dir, files.image.name), (out) =>
    gst(`videotestsrc num-buffers=1 ! video/x-raw,width=48,height=32 ! pngenc ! filesink location=${out}`));
  // 30 frames per second and 1024-sample buffers at 44.1 kHz: both streams last 4 s.
  await once(join(dir, files.video.name), (out) =>
    gst(`videotestsrc num-buffers=120 ! video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc deadline=1 ! webmmux name=mux ! filesink location=${out} ` +
      "audiotestsrc num-buffers=172 ! audio/x-raw,rate=44100 ! audioconvert ! vorbisenc ! mux."));
  await once(join(dir, files.audio.name), (out) =>
    gst(`audiotestsrc num-buffers=172 ! audio/x-raw,rate=44100 ! audioconvert ! vorbisenc ! oggmux ! filesink location=${out}`));
  await once(join(dir, files.big.name), async (out) => {
    const frameDir = `${out}-frames`;
    mkdirSync(frameDir, { recursive: true });
    // One second of moving bars at about 3 Mbit/s: some ten minutes of video make the 200 MiB.
    await gst(`videotestsrc pattern=smpte horizontal-speed=8 num-buffers=30 ! video/x-raw,width=640,height=360,framerate=30/1 ! ` +
      `vp8enc deadline=1 cpu-used=16 end-usage=cbr target-bitrate=4000000 keyframe-max-dist=30 ! ` +
      `multifilesink location=${frameDir}/%03d.vp8`);
    const frames = readdirSync(frameDir).sort().map((f) => readFileSync(join(frameDir, f)));
    writeWebm(out, { frames, width: 640, height: 360, fps: 30, totalBytes: 200 * 1024 * 1024 });
    rmSync(frameDir, { recursive: true, force: true });
  });
  for (const file of Object.values(files)) {
    file.path = join(dir, file.name);
    file.size = statSync(file.path).size;
    file.sha256 = await sha256(file.path);
    const head = Buffer.alloc(Math.min(100, file.size));
    const fd = openSync(file.path, "r");
    try {
      readSync(fd, head, 0, head.length, 0);
    } finally {
      closeSync(fd);
    }
    file.head = head.toString("hex");
  }
  return files;
}
