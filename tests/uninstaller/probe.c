/* A program that only carries a version resource (uninstaller version tests). */
int main(void) { return 0; }
