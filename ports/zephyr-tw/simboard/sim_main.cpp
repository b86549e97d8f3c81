int tarnwick_main(void);
int main() { return tarnwick_main(); }
