// The Plimo desktop shell's bridge as the page sees it. Printed by print-bridge-types from the
// shell's bridge contract; do not edit by hand.

export type ErrorCode = "BAD_INPUT" | "UNSUPPORTED" | "FAILED" | "DENIED";

/**
 * A cached entry. `src` is an address the page loads like any other (img, video, fetch with
 * ranges): https://plimo-cache.localhost/<token> on Windows, https://127.0.0.1:<port>/<token> on
 * Linux, the port chosen at each start. Tokens last until the program ends or the entry is removed.
 */
export type CacheEntry = { key: string; size: number; type: string; createdAt: number; lastAccessAt: number; src: string; inUse: boolean };

/**
 * Every bridge method: its arguments (`args`), its result (`reply`), the errors it answers with
 * (`error`) and whether only the main window may call it.
 */
export interface BridgeMethods {
  /**
   * Says the page can take events. The events held for this window are delivered before the reply.
   *
   * Main and content windows.
   */
  "shell.ready": {
    args: Record<string, never>;
    reply: null;
    error:
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "shell.ready" };
    mainOnly: false;
  };
  /**
   * Reads a secret from the desktop's credential store.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "key": `key` missing, not a string, or breaking its rule
   * - FAILED "Data is not UTF-8 encoded": the stored value is not UTF-8 text
   * - FAILED …: the secret store cannot be reached ("Couldn't access platform secure storage:
   *   …") or fails ("Platform secure storage failure: …")
   */
  "secure.get": {
    args: {
      /** 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-" */
      key: string;
    };
    reply: string | null;
    error:
      | { code: "BAD_INPUT"; message: "key" }
      | { code: "FAILED"; message: "Data is not UTF-8 encoded" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "secure.get" };
    mainOnly: false;
  };
  /**
   * Stores a secret, replacing the one under the same key.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "key": `key` missing, not a string, or breaking its rule
   * - BAD_INPUT "value": `value` missing, not a string, or longer than 2048 bytes
   * - FAILED …: the value is too long for the store once encoded
   * - FAILED …: the secret store cannot be reached ("Couldn't access platform secure storage:
   *   …") or fails ("Platform secure storage failure: …")
   */
  "secure.set": {
    args: {
      /** 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-" */
      key: string;
      /** at most 2048 bytes */
      value: string;
    };
    reply: null;
    error:
      | { code: "BAD_INPUT"; message: "key" | "value" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "secure.set" };
    mainOnly: false;
  };
  /**
   * Deletes a secret; succeeds also when there was none.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "key": `key` missing, not a string, or breaking its rule
   * - FAILED …: the secret store cannot be reached ("Couldn't access platform secure storage:
   *   …") or fails ("Platform secure storage failure: …")
   */
  "secure.delete": {
    args: {
      /** 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-" */
      key: string;
    };
    reply: null;
    error:
      | { code: "BAD_INPUT"; message: "key" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "secure.delete" };
    mainOnly: false;
  };
  /**
   * Downloads an https file into the Downloads folder. Answers once the download has started;
   * progress and the end come as events.
   *
   * Main window only: content windows get UNSUPPORTED.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "id": `id` missing, not a string, breaking its rule, or naming an active download
   * - BAD_INPUT "url": `url` missing, not a string, or not such a URL
   * - FAILED "没有下载文件夹": the desktop has no Downloads folder
   * - FAILED "同时下载的文件太多": 4 downloads are active already
   */
  "files.download": {
    args: {
      /** 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-"; no active download has it */
      id: string;
      /** an absolute https URL without a user name or password */
      url: string;
      /** the suggested file name, cleaned; other types count as absent */
      name?: string;
      /**
       * a non-negative integer, the total when the server sends no length; other values are ignored
       */
      size?: number;
    };
    reply: Record<string, never>;
    error:
      | { code: "BAD_INPUT"; message: "id" | "url" }
      | { code: "FAILED"; message: "没有下载文件夹" | "同时下载的文件太多" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "files.download" };
    mainOnly: true;
  };
  /**
   * Cancels a download; succeeds also when no download has that id.
   *
   * Main window only: content windows get UNSUPPORTED.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "id": `id` missing or not a string
   */
  "files.download.cancel": {
    args: {
      /** the id given to files.download */
      id: string;
    };
    reply: Record<string, never>;
    error:
      | { code: "BAD_INPUT"; message: "id" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "files.download.cancel" };
    mainOnly: true;
  };
  /**
   * Saves a cached entry where the person picks in the Save-As dialog. Answers when the dialog has
   * closed and the copy is done.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "ns": `ns` missing, not a string, or breaking its rule
   * - BAD_INPUT "key": `key` missing, not a string, or breaking its rule
   * - FAILED "missing": no such cache entry
   * - FAILED "disk": the entry cannot be read or the copy cannot be written
   * - FAILED "window closed": the calling window no longer exists
   * - FAILED "failed": the copy ended abnormally
   */
  "files.save": {
    args: {
      /** 1 to 32 of a-z, 0-9 and "-", not starting with "-" */
      ns: string;
      /** 1 to 128 of A-Z, a-z, 0-9, ".", "_", "-", not starting with "." */
      key: string;
      /** the file name the dialog suggests */
      name?: string;
    };
    reply: { completed: boolean };
    error:
      | { code: "BAD_INPUT"; message: "ns" | "key" }
      | { code: "FAILED"; message: "missing" | "disk" | "window closed" | "failed" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "files.save" };
    mainOnly: false;
  };
  /**
   * Puts a PNG image on the clipboard.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "png": `png` missing, not a string, too long, not canonical Base64, or not a
   *   decodable PNG
   * - FAILED "clipboard": the clipboard program ran and failed
   * - FAILED …: a temporary file cannot be written or the clipboard program cannot be started
   */
  "clipboard.image": {
    args: {
      /** the PNG file in canonical Base64 */
      png: string;
    };
    reply: Record<string, never>;
    error:
      | { code: "BAD_INPUT"; message: "png" }
      | { code: "FAILED"; message: "clipboard" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "clipboard.image" };
    mainOnly: false;
  };
  /**
   * Opens a content window on a route of the web app, or brings forward the one opened with the
   * same key.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "key": `key` missing, not a string, or breaking its rule
   * - BAD_INPUT "route": `route` missing or not a string
   * - BAD_INPUT "route/title": `route` breaking its rule, or `title` too long
   * - BAD_INPUT "width": `width` not a number or out of range
   * - FAILED "too many": 16 content windows are open already
   * - FAILED …: the window cannot be made
   */
  "window.open": {
    args: {
      /** 1 to 256 of A-Z, a-z, 0-9, "-", ".", ":", "_" */
      key: string;
      /** 2 to 2048 bytes, starting with "#/", without control characters */
      route: string;
      /** at most 200 characters; "Plimo" when absent or not a string */
      title?: string;
      /** 760 to 1600 logical pixels; 1200 when absent */
      width?: number;
    };
    reply: { id: string };
    error:
      | { code: "BAD_INPUT"; message: "key" | "route" | "route/title" | "width" }
      | { code: "FAILED"; message: "too many" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "window.open" };
    mainOnly: false;
  };
  /**
   * Closes the calling content window.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "main window": called from the main window, which only hides
   * - FAILED "the window cannot be asked to close": the desktop refuses the request
   */
  "window.close": {
    args: Record<string, never>;
    reply: null;
    error:
      | { code: "BAD_INPUT"; message: "main window" }
      | { code: "FAILED"; message: "the window cannot be asked to close" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "window.close" };
    mainOnly: false;
  };
  /**
   * Closes every content window. Called from a content window, it also sends window.sessionChanged
   * to the main window.
   *
   * Main and content windows.
   */
  "window.reset": {
    args: Record<string, never>;
    reply: null;
    error:
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "window.reset" };
    mainOnly: false;
  };
  /**
   * Fetches an https resource into the cache under (ns, key). Answers at once; progress and the end
   * come as events to the calling window, the end carrying the entry and its `src`.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "ns": `ns` missing, not a string, or breaking its rule
   * - BAD_INPUT "key": `key` missing, not a string, or breaking its rule
   * - BAD_INPUT "id": `id` missing, not a string, or breaking its rule
   * - BAD_INPUT "url": `url` missing, not a string, or not such a URL
   * - BAD_INPUT "headers": `headers` not an object, too many, or a header breaking the rules
   * - BAD_INPUT "expectedSize": `expectedSize` present but not a non-negative integer
   * - BAD_INPUT "budgetBytes": `budgetBytes` present but not a positive integer
   * - FAILED "window closed": the calling window no longer exists
   * - BAD_INPUT "duplicate id": this window has a fetch with this id already
   * - FAILED "busy": the entry is being cancelled
   * - FAILED "capacity": `budgetBytes` without `expectedSize`, or the namespace would go over it
   * - FAILED "too many": 16 fetches are running already
   */
  "cache.fetch": {
    args: {
      /** 1 to 32 of a-z, 0-9 and "-", not starting with "-" */
      ns: string;
      /** 1 to 128 of A-Z, a-z, 0-9, ".", "_", "-", not starting with "." */
      key: string;
      /** 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-" */
      id: string;
      /** an absolute https URL without a user name or password */
      url: string;
      /**
       * at most 16 request headers; names 1 to 64 of A-Z, a-z, 0-9, "-" and none of host, range,
       * connection, content-length, transfer-encoding; values at most 4096 bytes without control
       * characters
       */
      headers?: Record<string, string>;
      /** a non-negative integer: the body's size when known */
      expectedSize?: number;
      /**
       * a positive integer: the most the namespace may hold with this fetch and the others running
       * in it; needs `expectedSize`
       */
      budgetBytes?: number;
      /** the media type to record; other types count as absent */
      type?: string;
    };
    reply: Record<string, never>;
    error:
      | { code: "BAD_INPUT"; message: "ns" | "key" | "id" | "url" | "headers" | "expectedSize" | "budgetBytes" | "duplicate id" }
      | { code: "FAILED"; message: "window closed" | "busy" | "capacity" | "too many" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.fetch" };
    mainOnly: false;
  };
  /**
   * Withdraws this window's fetch with that id; succeeds also when nothing matched.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "id": `id` missing, not a string, or breaking its rule
   */
  "cache.fetch.cancel": {
    args: {
      /** 1 to 64 of A-Z, a-z, 0-9, ".", "_", "-" */
      id: string;
    };
    reply: Record<string, never>;
    error:
      | { code: "BAD_INPUT"; message: "id" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.fetch.cancel" };
    mainOnly: false;
  };
  /**
   * Lists the valid entries of a namespace.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "ns": `ns` missing, not a string, or breaking its rule
   */
  "cache.list": {
    args: {
      /** 1 to 32 of a-z, 0-9 and "-", not starting with "-" */
      ns: string;
    };
    reply: { entries: CacheEntry[] };
    error:
      | { code: "BAD_INPUT"; message: "ns" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.list" };
    mainOnly: false;
  };
  /**
   * Removes entries of a namespace.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "ns": `ns` missing, not a string, or breaking its rule
   * - BAD_INPUT "keys": `keys` missing, not an array, too long, or an element breaking the key
   *   rule
   */
  "cache.remove": {
    args: {
      /** 1 to 32 of a-z, 0-9 and "-", not starting with "-" */
      ns: string;
      /** at most 1000 entry keys */
      keys: string[];
    };
    reply: { removed: number };
    error:
      | { code: "BAD_INPUT"; message: "ns" | "keys" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.remove" };
    mainOnly: false;
  };
  /**
   * Removes every entry of a namespace.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "ns": `ns` missing, not a string, or breaking its rule
   */
  "cache.clear": {
    args: {
      /** 1 to 32 of a-z, 0-9 and "-", not starting with "-" */
      ns: string;
    };
    reply: { removed: number };
    error:
      | { code: "BAD_INPUT"; message: "ns" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.clear" };
    mainOnly: false;
  };
  /**
   * Bytes and entries over all namespaces and per namespace.
   *
   * Main and content windows.
   */
  "cache.usage": {
    args: Record<string, never>;
    reply: { total: number; namespaces: Record<string, { bytes: number; count: number }> };
    error:
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.usage" };
    mainOnly: false;
  };
  /**
   * Reads part of an entry's body as Base64.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "ns": `ns` missing, not a string, or breaking its rule
   * - BAD_INPUT "key": `key` missing, not a string, or breaking its rule
   * - BAD_INPUT "offset": `offset` present but not a non-negative integer
   * - BAD_INPUT "length": `length` present but not a non-negative integer
   * - FAILED "missing": no such valid entry
   * - FAILED "disk": the body cannot be read
   */
  "cache.read": {
    args: {
      /** 1 to 32 of a-z, 0-9 and "-", not starting with "-" */
      ns: string;
      /** 1 to 128 of A-Z, a-z, 0-9, ".", "_", "-", not starting with "." */
      key: string;
      /** a non-negative integer; 0 when absent */
      offset?: number;
      /** a non-negative integer; at most and by default 4194304 */
      length?: number;
    };
    reply: { data: string; size: number; type: string; eof: boolean };
    error:
      | { code: "BAD_INPUT"; message: "ns" | "key" | "offset" | "length" }
      | { code: "FAILED"; message: "missing" | "disk" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.read" };
    mainOnly: false;
  };
  /**
   * Keeps the listed entries marked in use while this page lives; replaces this window's earlier
   * pins of the namespace.
   *
   * Main and content windows.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "ns": `ns` missing, not a string, or breaking its rule
   * - BAD_INPUT "keys": `keys` missing, not an array, too long, or an element breaking the key
   *   rule
   * - FAILED "window closed": the calling window no longer exists
   */
  "cache.pin": {
    args: {
      /** 1 to 32 of a-z, 0-9 and "-", not starting with "-" */
      ns: string;
      /** at most 5000 entry keys */
      keys: string[];
    };
    reply: Record<string, never>;
    error:
      | { code: "BAD_INPUT"; message: "ns" | "keys" }
      | { code: "FAILED"; message: "window closed" | "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "cache.pin" };
    mainOnly: false;
  };
  /**
   * Whether desktop notifications may be shown.
   *
   * Main window only: content windows get UNSUPPORTED.
   *
   * Errors, in the order they are checked:
   * - FAILED …: the desktop's notification service cannot be asked
   */
  "notification.permission": {
    args: Record<string, never>;
    reply: "granted" | "denied";
    error:
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "notification.permission" };
    mainOnly: true;
  };
  /**
   * The same answer as notification.permission: no prompt is shown.
   *
   * Main window only: content windows get UNSUPPORTED.
   *
   * Errors, in the order they are checked:
   * - FAILED …: the desktop's notification service cannot be asked
   */
  "notification.request": {
    args: Record<string, never>;
    reply: "granted" | "denied";
    error:
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "notification.request" };
    mainOnly: true;
  };
  /**
   * Shows a desktop notification. A click brings the main window forward and sends
   * notification.open.
   *
   * Main window only: content windows get UNSUPPORTED.
   *
   * Errors, in the order they are checked:
   * - BAD_INPUT "tag": `tag` missing, not a string, empty or longer than 200 bytes
   * - BAD_INPUT "title": `title` missing, not a string, or longer than 200 characters
   * - BAD_INPUT "body": `body` longer than 1000 characters
   * - BAD_INPUT "data": `data` longer than 2048 bytes as JSON text
   * - DENIED "notifications disabled": the person turned notifications off
   * - FAILED …: the notification service fails
   */
  "notification.show": {
    args: {
      /** 1 to 200 bytes; a notification with the same tag replaces the earlier one */
      tag: string;
      /** at most 200 characters; may be empty */
      title: string;
      /** at most 1000 characters; other types count as empty */
      body?: string;
      /** only true plays a sound */
      sound?: boolean;
      /** any JSON value of at most 2048 bytes as text, given back on a click; {} when absent */
      data?: unknown;
    };
    reply: null;
    error:
      | { code: "BAD_INPUT"; message: "tag" | "title" | "body" | "data" }
      | { code: "DENIED"; message: "notifications disabled" }
      | { code: "FAILED"; message: "not home" | (string & {}) }
      | { code: "UNSUPPORTED"; message: "notification.show" };
    mainOnly: true;
  };
}

export type MethodName = keyof BridgeMethods;
/** The names `__plimoShell.caps` may hold: every method but shell.ready. */
export type Capability = Exclude<MethodName, "shell.ready">;
export type MainOnlyMethod = {
  [M in MethodName]: BridgeMethods[M]["mainOnly"] extends true ? M : never;
}[MethodName];
export type ArgsOf<M extends MethodName> = BridgeMethods[M]["args"];
export type ReplyOf<M extends MethodName> = BridgeMethods[M]["reply"];
export type ErrorOf<M extends MethodName> = BridgeMethods[M]["error"];

/** Every bridge event and its payload (`data`). */
export interface BridgeEvents {
  /**
   * Bytes received so far, at most every 200 ms.
   * To each window that asked; held until its page has called shell.ready.
   */
  "cache.fetch.progress": { id: string; received: number; total: number | null };
  /**
   * The entry is ready; `cached` is true when it was there already and nothing was downloaded.
   * To each window that asked; held until its page has called shell.ready.
   */
  "cache.fetch.done": CacheEntry & { id: string; ns: string; cached: boolean };
  /**
   * The fetch ended without an entry.
   * To each window that asked; held until its page has called shell.ready.
   */
  "cache.fetch.failed": { id: string; reason: "network" | "expired" | "disk" | "canceled" };
  /**
   * Bytes written so far, at most every 200 ms, and once more at the end.
   * To the main window; dropped while its page has not called shell.ready.
   */
  "files.download.progress": { id: string; received: number; total: number | null };
  /**
   * The file is in the Downloads folder under `name`.
   * To the main window; held until its page has called shell.ready.
   */
  "files.download.done": { id: string; name: string };
  /**
   * The download ended without a file.
   * To the main window; held until its page has called shell.ready.
   */
  "files.download.failed": { id: string; reason: "canceled" | "network" | "expired" | "failed" | "disk" };
  /**
   * The person clicked a notification; `data` is what notification.show was given.
   * To the main window; held until its page has called shell.ready.
   */
  "notification.open": { data: unknown };
  /**
   * A content window called window.reset.
   * To the main window at once; dropped when it does not show the web app, never held.
   */
  "window.sessionChanged": Record<string, never>;
}

export type EventName = keyof BridgeEvents;

/** What the page hands to `__plimoShell.post`. */
export interface BridgeMessage<M extends MethodName = MethodName> {
  /** Echoed in the reply; an absent id comes back as null. */
  id?: unknown;
  method: M;
  /** An empty object when absent. */
  args?: ArgsOf<M>;
}

/** The one answer to each message. */
export type BridgeReply<M extends MethodName = MethodName> =
  | { kind: "reply"; id: unknown; ok: true; value: ReplyOf<M> }
  | { kind: "reply"; id: unknown; ok: false; error: ErrorOf<M> };

export type BridgeEvent<E extends EventName = EventName> = {
  [K in E]: { kind: "event"; type: K; data: BridgeEvents[K] };
}[E];

/** `window.__plimoShell`: frozen, and present only on pages of the web app. */
export interface PlimoShell {
  readonly protocol: 1;
  readonly platform: "windows" | "linux";
  readonly store: "direct";
  /** The shell's version, as "0.2.5". */
  readonly version: string;
  /** This window: "main", or "content-" and a hexadecimal key. */
  readonly window: { id: string; role: "main" | "content" };
  /** The methods this window may call, shell.ready aside. */
  readonly caps: readonly Capability[];
  /** Sends one message; the reply comes to `__plimoNative.receive`. */
  post(message: BridgeMessage): void;
}

/** Installed by the page; receives every reply and event. */
export interface PlimoNative {
  receive(message: BridgeReply | BridgeEvent): void;
}

declare global {
  interface Window {
    readonly __plimoShell?: PlimoShell;
    __plimoNative?: PlimoNative;
    /** Replies and events that came while `__plimoNative` was missing, oldest first. */
    __plimoPending?: Array<BridgeReply | BridgeEvent>;
    /** On the shell's start page only: the address it waits for. */
    readonly __plimoHome?: string;
  }
}
