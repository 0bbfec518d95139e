// The command line of a soak program: "--name value" pairs, each with a default.
#pragma once

#include <map>
#include <random>
#include <string>

namespace plimo::soak {

class Flags {
 public:
  Flags(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) values_[argv[i]] = argv[i + 1];
  }
  double number(const std::string& name, double fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : std::stod(it->second);
  }
  // "--seed", else a fresh one: the figures print it, so that a run can be repeated.
  unsigned seed() const {
    auto it = values_.find("--seed");
    return static_cast<unsigned>(it == values_.end() ? std::random_device{}() : std::stoul(it->second));
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace plimo::soak
