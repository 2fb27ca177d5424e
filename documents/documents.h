#pragma once
// Fiscal documents: the document family formed with the FS, their printed
// forms and the details common to them.
#include "documents/base_doc.h"
#include "documents/receipt_docs.h"
