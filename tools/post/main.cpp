// Placeholder until the posting tool is built.
int main() { return 0; }
