#include "app/run.h"

int main() { return qor::app::run_client(); }
