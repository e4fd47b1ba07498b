/* A library that does nothing but be loaded: the benchmark loads many of them to show which
 * ways of finding a build id grow with the number of loaded libraries. */
int BenchFiller(void);

int BenchFiller(void) { return 0; }
