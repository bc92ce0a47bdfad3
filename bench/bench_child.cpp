// The benchmark tree's main executable: a console program that ends at once.
int main() {
    return 0;
}
