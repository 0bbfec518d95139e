// Prints the TypeScript declaration of the bridge (kit/plimo-bridge.d.ts) from the bridge contract.
// The file is kept in the repository for the web app's developers; a test fails when it differs
// from what this prints. Usage: print-bridge-types
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/contract.hpp"
#include "bridge/protocol.hpp"

namespace {

using namespace plimo;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Words of `text` in lines of at most `width` characters (a longer word stands alone).
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words{std::string(text)};
  std::string word, line;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::exchange(line, ""));
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// One documentation comment, each line prefixed by `indent`, paragraphs wrapped at 100 columns.
void doc(std::ostream& out, const std::string& indent, const std::vector<std::string>& paragraphs) {
  const std::size_t width = 100 - indent.size() - 3;
  std::vector<std::string> lines;
  for (const auto& paragraph : paragraphs) {
    // A list item keeps its continuation lines under its text.
    bool item = paragraph.starts_with("- ");
    auto part = wrapped(paragraph, item ? width - 2 : width);
    for (std::size_t i = 0; i < part.size(); ++i) lines.push_back((item && i > 0 ? "  " : "") + part[i]);
  }
  if (lines.size() == 1 && lines.front().size() + 7 <= width + 3) {
    out << indent << "/** " << lines.front() << " */\n";
    return;
  }
  out << indent << "/**\n";
  for (const auto& line : lines) out << indent << (line.empty() ? " *" : " * " + line) << "\n";
  out << indent << " */\n";
}

std::string describe(const ErrorSpec& error) {
  return std::string(error.code) + " " + (error.message.empty() ? "…" : quoted(error.message)) + ": " +
         std::string(error.when);
}

// The error union of one method: its own errors by code, the caller check's "not home", the
// runtime's own failures (free text) and "UNSUPPORTED" with the method's name.
std::string error_type(const MethodSpec& method) {
  std::vector<std::string> codes;
  std::map<std::string, std::vector<std::string>> messages;
  auto add = [&](std::string_view code, std::string message) {
    std::string key(code);
    if (!messages.contains(key)) codes.push_back(key);
    auto& list = messages[key];
    for (const auto& known : list)
      if (known == message) return;
    list.push_back(std::move(message));
  };
  for (const auto& error : method.errors)
    if (!error.message.empty()) add(error.code, quoted(error.message));
  add(error_code::kFailed, quoted("not home"));
  add(error_code::kFailed, "(string & {})");
  add(error_code::kUnsupported, quoted(method.name));
  std::ostringstream out;
  for (const auto& code : codes) {
    out << "\n      | { code: " << quoted(code) << "; message: ";
    const auto& list = messages[code];
    for (std::size_t i = 0; i < list.size(); ++i) out << (i ? " | " : "") << list[i];
    out << " }";
  }
  return out.str();
}

void print_method(std::ostream& out, const MethodSpec& method) {
  std::vector<std::string> lines{std::string(method.summary), "",
                                 method.main_only ? "Main window only: content windows get UNSUPPORTED."
                                                  : "Main and content windows."};
  if (!method.errors.empty()) {
    lines.emplace_back("");
    lines.emplace_back("Errors, in the order they are checked:");
    for (const auto& error : method.errors) lines.push_back("- " + describe(error));
  }
  doc(out, "  ", lines);
  out << "  " << quoted(method.name) << ": {\n";
  if (method.args.empty()) {
    out << "    args: Record<string, never>;\n";
  } else {
    out << "    args: {\n";
    for (const auto& arg : method.args) {
      doc(out, "      ", {std::string(arg.rule)});
      out << "      " << arg.name << (arg.required ? "" : "?") << ": " << arg.type << ";\n";
    }
    out << "    };\n";
  }
  out << "    reply: " << method.reply << ";\n";
  out << "    error:" << error_type(method) << ";\n";
  out << "    mainOnly: " << (method.main_only ? "true" : "false") << ";\n";
  out << "  };\n";
}

std::string delivery_text(const EventSpec& event) {
  std::string to = event.target == "main" ? "the main window" : "each window that asked";
  switch (event.delivery) {
    case Delivery::Queued:
      return "To " + to + "; held until its page has called shell.ready.";
    case Delivery::WhenReady:
      return "To " + to + "; dropped while its page has not called shell.ready.";
    case Delivery::Direct:
      break;
  }
  return "To " + to + " at once; dropped when it does not show the web app, never held.";
}

}  // namespace

int main() {
  std::ostream& out = std::cout;
  out << "// The Plimo desktop shell's bridge as the page sees it. Printed by print-bridge-types from the\n"
         "// shell's bridge contract; do not edit by hand.\n\n";
  out << "export type ErrorCode = \"BAD_INPUT\" | \"UNSUPPORTED\" | \"FAILED\" | \"DENIED\";\n\n";
  for (const auto& type : bridge_types()) {
    doc(out, "", {std::string(type.summary)});
    out << "export type " << type.name << " = " << type.definition << ";\n\n";
  }
  doc(out, "", {"Every bridge method: its arguments (`args`), its result (`reply`), the errors it answers with",
                "(`error`) and whether only the main window may call it."});
  out << "export interface BridgeMethods {\n";
  for (const auto& method : bridge_methods()) print_method(out, method);
  out << "}\n\n";
  out << "export type MethodName = keyof BridgeMethods;\n"
         "/** The names `__plimoShell.caps` may hold: every method but shell.ready. */\n"
         "export type Capability = Exclude<MethodName, \"shell.ready\">;\n"
         "export type MainOnlyMethod = {\n"
         "  [M in MethodName]: BridgeMethods[M][\"mainOnly\"] extends true ? M : never;\n"
         "}[MethodName];\n"
         "export type ArgsOf<M extends MethodName> = BridgeMethods[M][\"args\"];\n"
         "export type ReplyOf<M extends MethodName> = BridgeMethods[M][\"reply\"];\n"
         "export type ErrorOf<M extends MethodName> = BridgeMethods[M][\"error\"];\n\n";
  doc(out, "", {"Every bridge event and its payload (`data`)."});
  out << "export interface BridgeEvents {\n";
  for (const auto& event : bridge_events()) {
    doc(out, "  ", {std::string(event.summary), delivery_text(event)});
    out << "  " << quoted(event.name) << ": " << event.payload << ";\n";
  }
  out << "}\n\n";
  out << R"(export type EventName = keyof BridgeEvents;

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
)";
  return 0;
}
