#include "support/http_client_replies.hpp"

namespace plimo::testing {

using namespace std::chrono_literals;

std::vector<std::pair<std::string, TestReply>> http_client_replies() {
  const std::string framed(3000, 'b');
  std::vector<std::pair<std::string, TestReply>> replies = {
      {"/ok", {.body = "plain body", .content_type = "text/plain"}},
      {"/partial",
       {.status = 206, .body = "fghij", .content_type = "text/plain", .headers = {{"Content-Range", "bytes 5-9/10"}}}},
      {"/found", {.status = 302, .body = "see elsewhere", .content_type = "text/html", .headers = {{"Location", "/followed"}}}},
      {"/moved",
       {.status = 301, .body = "moved for good", .content_type = "text/html", .headers = {{"Location", "/followed"}}}},
      {"/followed", {.body = "a redirect was followed", .content_type = "text/plain"}},
      {"/unauthorized", {.status = 401, .body = "who are you", .content_type = "text/html"}},
      {"/not-found", {.status = 404, .body = "nothing here", .content_type = "text/html"}},
      {"/gone", {.status = 410, .body = "gone for good", .content_type = "text/html"}},
      {"/error", {.status = 500, .body = "broken", .content_type = "text/plain"}},
      {"/unavailable", {.status = 503, .body = "later", .content_type = "text/plain"}},
      {"/echo", {.content_type = "text/plain", .echo_request = true}},
      {"/large", {.generated_size = kLargeBodySize, .content_type = "application/octet-stream"}},
      // No Content-Length: the body ends when the server closes the connection.
      {"/unframed", {.generated_size = 100'000, .content_length = ""}},
      {"/length-plus", {.body = framed, .content_length = "+3000"}},
      // Too large for 64 bits: no length at all, so the body runs to the close.
      {"/length-overflow", {.body = framed, .content_length = "99999999999999999999999"}},
      {"/cut-short", {.body = framed, .close_after = 1000}},
      {"/stall", {.body = "late", .delay_before_head = kStall}},
      // About 1.2 s of body after the head.
      {"/trickle", {.body = "abcdefgh", .trickle_bytes = 1, .trickle_pause = 150ms}},
      // One pause in the body longer than the 1 s head allowance the case gives.
      {"/pause", {.body = "abcdefgh", .trickle_bytes = 4, .trickle_pause = 2500ms}},
      // Half the body, then silence.
      {"/stall-body", {.body = "abcdefgh", .trickle_bytes = 4, .trickle_pause = kStall}},
      // A byte every 1.5 s, never a long gap and never a living rate: a minute of body.
      {"/drip", {.body = std::string(40, 'd'), .trickle_bytes = 1, .trickle_pause = 1500ms}},
  };
  for (const auto& odd : kOddContentLengths)
    replies.push_back({std::string("/length/") + odd.slug, {.body = framed, .content_length = odd.value}});
  return replies;
}

}  // namespace plimo::testing
