// Bringing a window forward on behalf of someone else: a launcher or the notification server
// hands the program an activation token, and the next window the program presents uses it. Under
// Wayland the compositor lets a window take the focus only with a token it gave out for a
// person's action; a token the program would mint itself carries no such action and is refused.
#pragma once

#include <string>

namespace plimo::linux_backend {

// The token for the next window presented (on the user-interface thread); nothing on a display
// that takes no tokens, or for an empty token.
void use_activation_token(const std::string& token);

// The token the launcher gave this process (XDG_ACTIVATION_TOKEN under Wayland, the startup id
// of DESKTOP_STARTUP_ID on X11), or empty. Called after the toolkit has opened the display.
std::string launch_activation_token();

}  // namespace plimo::linux_backend
