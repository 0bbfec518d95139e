// Spelling checked in text fields for the languages of the user's locale, through the engine's
// enchant dictionaries (hunspell on Debian).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace plimo::linux_backend {

// The languages that found a dictionary, comma-separated; empty when none did, and then nothing
// is checked.
std::string enable_spell_checking(WebKitWebContext* context);

}  // namespace plimo::linux_backend
