#include "verify/verify.h"

#include <cstdio>

int verify_command(int, char**) {
  std::fputs("morlune verify: not built yet\n", stderr);
  return 2;
}
