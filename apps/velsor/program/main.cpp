// The desktop program `velsor`.
#include "velsor/program/run_app.hpp"

int main(int argc, char** argv) {
  return velsor::program::run_app(argc, argv);
}
