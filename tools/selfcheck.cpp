// The program's self-check without the desktop backend, for builds of the portable core alone.
#include <iostream>

#include "shell/self_check.hpp"

int main() { return plimo::run_self_check(std::cout, std::cerr); }
