/*
 * The program entry point hands all work to run_launcher.
 */
#include "lib.hpp"

int main() {
    ostrel::run_launcher();
}
