// A program that does nothing but carry the exports of a compact program, so that the export probe
// has a program to look into before the compact programs themselves are built.
int main() {
    return 0;
}
