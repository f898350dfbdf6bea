/* The baseline: a program that starts, prints one line and exits. */
#include <stdio.h>
int main(void) { puts("trivial"); return 0; }
