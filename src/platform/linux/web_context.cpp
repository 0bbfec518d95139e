#include "platform/linux/web_context.hpp"

#include "base/private_folders.hpp"
#include "platform/linux/invoke_protocol.hpp"
#include "platform/linux/known_folders.hpp"

#if !defined(PLIMO_WEB_EXTENSION_RELATIVE) || !defined(PLIMO_WEB_EXTENSION_INSTALLED)
#error "the build names the web-process extension's installed folder"
#endif

namespace plimo::linux_backend {

WebKitWebContext* make_web_context(const std::string& app_identifier) {
  auto data = xdg_data_home();
  auto cache = xdg_cache_home();
  if (!data || !cache) return webkit_web_context_new_ephemeral();
  const std::string data_dir = *data + "/" + app_identifier + "/webkit";
  const std::string cache_dir = *cache + "/" + app_identifier + "/webkit";
  // Made here rather than by the engine, owner-only: cookies and cached pages are the user's alone.
  // The data folder's top is the core's to narrow at set-up; the cache folder's top is ours.
  make_own_top_folder(*cache + "/" + app_identifier);
  make_private_folders(data_dir);
  make_private_folders(cache_dir);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The 4.1 API keeps cookies in memory unless told where to store them.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data_dir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

WebExtensionFolder find_program_web_extension() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return find_web_extension_folder({
      .program_folder = error ? std::filesystem::path() : program.parent_path(),
      .installed_relative = PLIMO_WEB_EXTENSION_RELATIVE,
      .installed_absolute = PLIMO_WEB_EXTENSION_INSTALLED,
      .module_file = invoke_protocol::kModuleFile,
  });
}

}  // namespace plimo::linux_backend
