/*
 * Runs the server with production options and returns its exit status.
 */
#include "app/server_main.h"

int main() { return app::ServerMain(app::Options::Production()); }
