// The C host of header_calls.c, started only through a door; including the
// header here shows it compiles as C++ too.
#include "doors/door.h"
#include "vantrel.h"

extern "C" int run_header_calls(void);

int main()
{
    require_door();
    return run_header_calls() == 0 && nsa()[0] == '\0' ? 0 : 1;
}
