// The project upload and the handler of what the partner sends.
// Calls into TethSpr belong inside an InsideLinkManager scope: the dialog and
// the send boxes run nested event loops in which a close request can take the
// link manager away, so TethSpr must be read afresh after each of them.
#include "f_Zorvinka_Transfer.h"

void TZorvinkaTransfer_Form::b_ProjectClick(QObject *)
{
}

void TZorvinkaTransfer_Form::ResourceReceived(TObject *, const TRemoteResource &)
{
}
