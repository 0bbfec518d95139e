/*
 * Puts the program's core on fake platform services and plays the page's part. A call wraps its
 * arguments in a message, hands it to the dispatcher and blocks until the first answer comes.
 */
#include "support/program_rig.hpp"

#include <fstream>
#include <iterator>

#include "support/recording_reply.hpp"

namespace plimo::testing {
namespace {

Addresses rig_addresses(const FakeWebViewHost& web) {
  return *Addresses::create(kRigHome, {web.local_asset_scheme(), web.local_asset_host()});
}

}  // namespace

// Members are built in the header's order, so dir and web exist before folders and program read
// them.
ProgramRig::ProgramRig(const std::string& tag)
    : dir(tag), program(rig_addresses(web), {web, folders, desktop, save_dialog, clipboard, secrets, notifier}, diagnostics) {
  diagnostics.record_file(dir / "diag.txt");
}

Json ProgramRig::call(const std::string& method, Json args, const std::string& label,
                      std::optional<std::string> url) {
  RecordingReply recorder;
  Json msg = {{"id", 1}, {"method", method}, {"args", std::move(args)}};
  auto page = page_url(std::move(url));
  program.dispatcher.shell_call({label, page, page, Json{{"msg", msg}}.dump()}, recorder.reply());
  PageAnswer answer = recorder.wait();
  if (!answer.resolved) return {{"rejected", answer.text}};
  return Json::parse(answer.text);
}

std::string ProgramRig::diag_text() {
  // Flushed first, so the file holds the lines recorded so far.
  diagnostics.flush();
  std::ifstream in(dir / "diag.txt");
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace plimo::testing
