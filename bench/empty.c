/* A C program that does nothing, for what the C library's start-up and exit cost alone. */
int main(void) { return 0; }
