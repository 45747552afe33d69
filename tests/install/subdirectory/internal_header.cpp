// Includes a header that kalep keeps to itself; building this must fail.
#include "kalep/io/LittleEndian.h"

int main() { return 0; }
