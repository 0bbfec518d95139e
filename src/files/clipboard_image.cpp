#include "files/clipboard_image.hpp"

#include <filesystem>
#include <system_error>

#include "base/file_io.hpp"
#include "base/path_text.hpp"
#include "base/random_id.hpp"
#include "files/png_check.hpp"

namespace plimo::files {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMethod = "clipboard.image";
constexpr const char* kImageName = "image.png";
// Six random letters or digits collide rarely; a folder that keeps colliding this often means
// something else is wrong, and the last "already exists" is the answer.
constexpr int kNameAttempts = 100;

// A new folder only its owner can enter, removed with its content when this object goes.
class PrivateTempFolder {
 public:
  static PrivateTempFolder create() {
    std::error_code error;
    const fs::path root = fs::temp_directory_path(error);
    if (error) throw failed(error.message());
    for (int attempt = 0;; ++attempt) {
      fs::path path = root / (".tmp" + random_alphanumeric(6));
      const std::error_code made = create_private_folder(path);
      // Constructed directly in the caller's variable, which is why the deleted copy constructor
      // is no obstacle. A second object with the same path would remove the folder while it is
      // still in use.
      if (!made) return PrivateTempFolder(std::move(path));
      // Only a taken name is worth another try. Attempts count from 0, so the collision at attempt
      // 99 is the hundredth and throws.
      if (made != std::errc::file_exists || attempt + 1 == kNameAttempts) throw failed(made.message());
    }
  }
  ~PrivateTempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

Json ClipboardImage::put(const Json& args) {
  const Json* png = Args(args).find("png");
  if (png == nullptr || !png->is_string()) throw bad_input("png");
  std::optional<std::string> bytes = png_from_base64(png->get_ref<const std::string&>());
  if (!bytes) throw bad_input("png");

  const PrivateTempFolder folder = PrivateTempFolder::create();
  const fs::path image = folder.path() / kImageName;
  if (Status written = write_new_file(image, *bytes); !written) throw failed(written.error());
  bytes.reset();

  const platform::ProgramExit exit = clipboard_.put_png_file(utf8_from_path(image));
  if (!exit.start_error.empty()) throw failed(exit.start_error);
  if (exit.exit_code != 0) throw failed("clipboard");
  return Json::object();
}

void ClipboardImage::register_methods(Dispatcher& dispatcher) {
  dispatcher.add_method(kMethod, RunOn::BlockingPool, [this](const MethodCall& call) { return put(call.args); });
}

}  // namespace plimo::files
