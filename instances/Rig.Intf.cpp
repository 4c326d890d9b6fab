/*
 * Supplies the instances module's creation entry points. Each factory builds one of TInstance,
 * TInstForm or TInstBlock with Make and returns it as the matching interface pointer. The named
 * entry points receive these factories only when InstallInstances runs.
 */
#include "instances/Rig.Instance.Block.h"
#include "instances/Rig.Instance.Form.h"
#include "instances/Rig.Instance.h"

namespace instances {

using foundation::Make;

// ---- entry points

namespace {

// The bus pointer is moved on, so the instance takes over the reference the caller passed in.
IPtr<IInstance> DoCreateInstance(IInterface* AController, IPtr<IMsgServer> AMsgServer) {
    return IPtr<IInstance>(Make<TInstance>(AController, std::move(AMsgServer)));
}
IPtr<IInstForm> DoCreateInstForm(IInterface* AController, const TFormClass& AFormClass) {
    return IPtr<IInstForm>(Make<TInstForm>(AController, AFormClass));
}
IPtr<IInstBlock> DoCreateInstBlock(IInterface* AController) {
    return IPtr<IInstBlock>(Make<TInstBlock>(AController));
}

} // namespace

foundation::TEntryPoint<IPtr<IInstance>(IInterface*, IPtr<IMsgServer>)> CreateInstance{"CreateInstance"};
foundation::TEntryPoint<IPtr<IInstForm>(IInterface*, const TFormClass&)> CreateInstForm{"CreateInstForm"};
foundation::TEntryPoint<IPtr<IInstBlock>(IInterface*)> CreateInstBlock{"CreateInstBlock"};

void InstallInstances() {
    CreateInstance = DoCreateInstance;
    CreateInstForm = DoCreateInstForm;
    CreateInstBlock = DoCreateInstBlock;
}

} // namespace instances
