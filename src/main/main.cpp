#include <cstdio>

int main()
{
    std::puts("zarn: the firmware's service root is not built yet; this build only checks the tree.");
    return 0;
}
