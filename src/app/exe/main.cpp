#include "Application.h"
#include "HugePageHeap.h"

int main(int argc, char *argv[])
{
    HugePageHeap::restartWithHugePages(argv);
    return qMain(argc, argv);
}
