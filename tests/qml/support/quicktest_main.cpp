// The main function of one Quick Test executable: the build names its area
// and the folder of its tst_*.qml files.
#include "QmlTestSetup.h"

int main(int argc, char **argv)
{
    return runQuickTests(argc, argv, VELORAN_QML_TEST_AREA, VELORAN_QML_TEST_DIR);
}
