// The floor for a whole Tessro run: a program that starts, loads the same libraries and exits.
int main() {
    return 0;
}
