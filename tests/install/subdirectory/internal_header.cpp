// Includes a header that kalep keeps to itself; building this must fail.
#include "kalep/LittleEndian.h"

int main() { return 0; }
