#include "platform/linux/web_context.hpp"

#include "base/private_folders.hpp"
#include "platform/linux/known_folders.hpp"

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

}  // namespace plimo::linux_backend
