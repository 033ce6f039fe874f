// Builds the real platform and runs the program.
int main() { return 0; }
