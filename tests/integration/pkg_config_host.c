/* A C host built with nothing but what pkg-config says for vantrel: it
 * includes vantrel.h, links -lvantrel and prints the driver's title. */
#include <stdio.h>
#include <vantrel.h>

int main(void)
{
    printf("title: %s\n", titre());
    return 0;
}
