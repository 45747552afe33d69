// Preloaded into test_kalep to make the creation of the check registry fail
// as it would when memory runs out.

#include <CUnit/CUnit.h>

extern "C" CU_ErrorCode CU_initialize_registry(void) { return CUE_NOMEMORY; }
