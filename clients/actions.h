// The four client actions behind the menus. Each writes on the screen in the
// colours current when it is called and leaves redrawing to the shell.
#pragma once

#include "clients/client.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "console/console.h"
#include "files/printer.h"

namespace clients {

// What an action works on: the screen, CLIENT.DAT, the data files (for
// CFG.DAT's header lines, opened with OpenConfigFile) and the printer.
// Other programs may change the files at any moment: an action reads what
// it shows and what its change depends on at the moment it needs it, and
// reads again under the exclusive lock, after every question, whatever its
// write depends on.
// Pre: all referenced objects outlive the call.
struct ActionContext {
  console::Console& con;
  ClientStore& store;
  files::RecordFiles& files;
  files::Printer& printer;
};

void AddClient(ActionContext& ctx);
void RemoveClient(ActionContext& ctx);
void SearchClient(ActionContext& ctx);
// Shows the client on rows 5 to 16, every field under its label at its full
// width; the cursor ends on row 17.
void ShowClient(console::Console& con, const Client& client);
void PrintForm(ActionContext& ctx);

}  // namespace clients
