// Tessro: one crypto library call per run, one report on standard output.
#include "cryptoproxy/command_line.h"

#include <clocale>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "Russian");  // the suite's convention; failure is harmless

    Orvo::Crypto::CommandLine cli;
    try {
        cli.parser().ParseCLI(argc, argv);
    } catch (const args::Help&) {
        std::cout << cli.parser();
        return 0;
    } catch (const args::Error& e) {  // parse and validation errors alike
        std::cout << e.what() << "\n" << cli.parser();
        return -1;
    }

    try {
        cli.runSelected(std::cout);
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n";
        return -1;
    }
    return 0;
}
