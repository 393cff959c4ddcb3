// ZtSyncAdmin: the administration program of the sync server.
#include "AdminStartup.h"

int main(int argc, char** argv)
{
    return syncadmin::SyncAdminMain(argc, argv);
}
