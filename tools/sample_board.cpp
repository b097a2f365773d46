// The sample-board generator (placeholder until it lands).
int main() { return 0; }
