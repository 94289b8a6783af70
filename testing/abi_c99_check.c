/* The header compiles as plain C99 (no _Static_assert there). */
#include "ftnmsg.h"

int abi_c99_check(void);
int abi_c99_check(void) { return (int)sizeof(MsgHeader) - 238; }
