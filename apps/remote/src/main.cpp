// Remote: the entry point hands the application's descriptor to the toolkit's launcher.

#include "app/AppDescriptor.h"
#include "platform/ui/Launch.h"

int main(int argc, char** argv) {
    return pemu_ui::launch::run_or_exit(remote::app::app_descriptor(), argc, argv);
}
