#include "ModelStore/NXDBModel.h"

#include "CommonTool/HelpMethod.h"

// Completions of the record layer run on the main thread. Called from the work queue's thread, this
// waits until the main thread has run the completion, so completions keep the order of their tasks.
void nxDeliverOnMain(std::function<void()> completion)
{
    dispatch_async_on_main(completion);
}
