#include "app/launcher.hpp"

int main(int argc, char** argv) { return app::run_launcher(argc, argv); }
