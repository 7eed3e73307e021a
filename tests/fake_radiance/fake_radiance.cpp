// Stand-in for the Radiance programs in tests (journal and scripted answers).
int main() { return 0; }
