// Entry point placeholder until the command line and server land.
int main() { return 0; }
