// One start of the program cut down to its single-instance step, for the race test: prints
// "ready", waits for a line on standard input, decides, prints the outcome ("first",
// "handedOver" or "unguarded") and, when first, holds on until its input ends.
// Usage: single_instance_probe DIRECTORY
#include "single_instance.h"

#include <QCoreApplication>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using velto::host::SingleInstance;
    if (argc != 2) {
        std::cerr << "usage: single_instance_probe DIRECTORY\n";
        return 2;
    }
    QCoreApplication application(argc, argv);
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    const SingleInstance::Start start = instance.claim();
    std::cout << (start == SingleInstance::Start::first        ? "first"
                  : start == SingleInstance::Start::handedOver ? "handedOver"
                                                               : "unguarded")
              << std::endl;
    while (start == SingleInstance::Start::first && std::getline(std::cin, line)) {
    }
    return 0;
}
