// Entry point of zelk_qorm: a thin shell around the run driver.
int main() { return 0; }
