/*
 * Runs one HTTPS exchange per connection with OpenSSL and bends it as the matching TestReply asks.
 * The constructor writes a fresh certificate for clients to trust, loads it into the TLS context
 * and starts the acceptor last; each accepted descriptor goes to serve(), which reads the head,
 * records the request, looks up the reply by path and sends it in pieces. The mutex guards the
 * reply table and the request log, which tests and serving threads share. Two atomic flags cut
 * waits short: release() lets stalled replies go on, destruction makes them give up.
 */
#include "support/test_https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "net/self_signed_certificate.hpp"

namespace plimo::testing {

// Keeps the OpenSSL types out of the header. SSL_CTX_free accepts null, so a context that was
// never created needs no check.
struct TestHttpsServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

namespace {

// Reads byte by byte up to the blank line. A connection that ends or fails earlier gives an empty
// string, which serve() takes as no request; a head that reaches 65536 bytes is returned as it
// stands.
std::string read_head(SSL* ssl) {
  std::string head;
  char c;
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
    if (SSL_read(ssl, &c, 1) != 1) return {};
    head += c;
  }
  return head;
}

bool send_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    // SSL_write takes an int length, so a piece is capped at 1 MiB, and the loop moves on by what
    // was really written.
    int sent = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Splits "GET /a?b HTTP/1.1" into the method "GET" and the target "/a?b", query included. Header
// names keep the client's case; spaces before a value are dropped.
TestRequest parse_request(const std::string& head) {
  TestRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  auto space1 = first.find(' ');
  auto space2 = first.find(' ', space1 + 1);
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    // A line end right at pos is the blank line that closes the headers.
    if (end == pos || end == std::string::npos) break;
    std::string line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  return request;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

TestHttpsServer::TestHttpsServer(TestHttpsServerOptions options)
    : options_(options), tls_(std::make_unique<Tls>()) {
  // A client that hangs up mid-reply must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  auto certificate = make_self_signed_certificate({"127.0.0.1"}, {"localhost"}, 2);
  // The process id and the object's address keep this file apart from those of other servers alive
  // at the same time.
  ca_file_ = std::filesystem::temp_directory_path() /
             ("plimo-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".pem");
  std::ofstream(ca_file_) << certificate.certificate_pem;

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(certificate.certificate_pem.data(), static_cast<int>(certificate.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO* key_bio = BIO_new_mem_buf(certificate.private_key_pem.data(), static_cast<int>(certificate.private_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  if (SSL_CTX_use_certificate(tls_->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1)
    throw std::runtime_error("test server: certificate");
  // The context holds its own references to both, so the local ones can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  acceptor_.start([this](int fd) { serve(fd); });
}

TestHttpsServer::~TestHttpsServer() {
  // Set before stop(), so that a thread waiting in pause() gives up at its next check, within
  // about 5 ms, instead of sitting out its delay.
  stopping_ = true;
  acceptor_.stop();
  std::filesystem::remove(ca_file_);
}

std::string TestHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(acceptor_.port()) + path;
}

// Replaces any earlier reply for the path; a connection that has already taken its copy keeps that
// one.
void TestHttpsServer::reply(const std::string& path, TestReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<TestRequest> TestHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestHttpsServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Compares the whole target: a request for /a?x=1 counts under that text and not under /a,
  // although it gets the reply set for /a.
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const TestRequest& r) { return r.target == path; }));
}

// The flag is never reset, so later pauses return at once too.
void TestHttpsServer::release() { released_ = true; }

// True tells the caller to go on, false that the server is being destroyed. A zero duration skips
// the loop and gives true without looking at the flags.
bool TestHttpsServer::pause(std::chrono::milliseconds how_long) const {
  auto until = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_ || released_) return !stopping_;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TestHttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  if (pause(options_.delay_before_handshake) && SSL_accept(ssl) == 1) {
    std::string head = read_head(ssl);
    if (!head.empty()) {
      TestRequest request = parse_request(head);
      std::optional<TestReply> found;
      {
        // The reply is copied out under the lock, so that sending, which may stall for long, does
        // not block reply() or requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto path = request.target.substr(0, request.target.find('?'));
        if (auto it = replies_.find(path); it != replies_.end()) found = it->second;
      }
      TestReply reply = found.value_or(TestReply{.status = 404, .body = "no such test path"});
      if (reply.echo_request) reply.body = head;
      const std::uint64_t size = reply.generated_size.value_or(reply.body.size());
      std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
      // A reply may state any length, true or not; an empty string leaves the header out.
      std::string length = reply.content_length.value_or(std::to_string(size));
      if (!length.empty()) response += "Content-Length: " + length + "\r\n";
      if (reply.content_type) response += "Content-Type: " + *reply.content_type + "\r\n";
      for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
      response += "Connection: close\r\n\r\n";
      // close_after only shortens what is sent: with 10 and a 100-byte body, the head still
      // announces 100 unless content_length says otherwise.
      const std::uint64_t to_send = std::min(size, reply.close_after.value_or(size));
      bool ok = pause(reply.delay_before_head) && send_all(ssl, response);
      const std::size_t most = reply.trickle_bytes ? reply.trickle_bytes : std::size_t{1} << 20;
      // The generated bytes repeat every 26: one pattern, sliced at the right phase, serves every
      // piece, so a large body costs the server no more than its encryption.
      std::string pattern;
      if (reply.generated_size) {
        // A slice starts at most 25 bytes in and is at most `most` bytes long, so 26 extra bytes
        // cover it.
        pattern.resize(most + 26);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = generated_byte(i);
      }
      for (std::uint64_t sent = 0; ok && sent < to_send;) {
        std::uint64_t piece = std::min<std::uint64_t>(to_send - sent, most);
        if (reply.generated_size) {
          // With trickle_bytes 10 the fourth piece starts at byte 30 of the body, which is offset
          // 4 in the pattern.
          ok = send_all(ssl, std::string_view(pattern).substr(sent % 26, static_cast<std::size_t>(piece)));
        } else {
          ok = send_all(ssl, std::string_view(reply.body).substr(static_cast<std::size_t>(sent), static_cast<std::size_t>(piece)));
        }
        sent += piece;
        if (ok && reply.trickle_bytes && sent < to_send) ok = pause(reply.trickle_pause);
      }
      // With close_after set no TLS close notification goes out, so the client sees a connection
      // cut off, not one properly ended.
      if (!reply.close_after) SSL_shutdown(ssl);
    }
  }
  // SSL_set_fd does not hand over ownership of the descriptor, so it is closed separately, after
  // the SSL object that uses it.
  SSL_free(ssl);
  acceptor_.close(fd);
}

}  // namespace plimo::testing
