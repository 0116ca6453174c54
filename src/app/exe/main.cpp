/*
 * Hands control straight to qMain with the program's arguments.
 */
#include "Application.h"

int main(int argc, char *argv[])
{
    return qMain(argc, argv);
}
