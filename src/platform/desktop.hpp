// What the program asks of the desktop outside its own windows. None of these fails to its caller.
#pragma once

#include <string>

namespace plimo::platform {

// The zone mark: the contents of the ":Zone.Identifier" stream Windows keeps on files from the
// internet, zone 3, with no address lines.
inline constexpr char kZoneMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
static_assert(sizeof(kZoneMark) - 1 == 26);

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Hands the address to the system's default handler (browser, mail program); not waited for,
  // failures ignored.
  virtual void open_external(const std::string& url) = 0;
  // Shows the file selected in the system file manager, or at least opens its folder.
  virtual void reveal(const std::string& path) = 0;
  // Marks the file as coming from the internet (kZoneMark in the form the system keeps such
  // marks); errors ignored.
  virtual void zone_mark(const std::string& path) = 0;
};

}  // namespace plimo::platform
