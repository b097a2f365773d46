// The program entry (placeholder until the main flow lands).
int main() { return 0; }
