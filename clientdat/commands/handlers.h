// The commands of clientdat, one file each in this folder, each listed
// once in the table of table.cpp.
#pragma once

#include "clientdat/commands/command.h"

namespace clientdat {

int Backup(const Invocation& call);
int Check(const Invocation& call);
int Delete(const Invocation& call);
int Due(const Invocation& call);
int Edit(const Invocation& call);
int Export(const Invocation& call);
int Find(const Invocation& call);
int Header(const Invocation& call);
int Import(const Invocation& call);
int List(const Invocation& call);
int Restore(const Invocation& call);
int Show(const Invocation& call);

}  // namespace clientdat
