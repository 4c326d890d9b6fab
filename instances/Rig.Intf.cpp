#include "instances/Rig.Instance.Block.h"
#include "instances/Rig.Instance.Form.h"
#include "instances/Rig.Instance.h"

namespace instances {

using foundation::Make;

// ---- entry points

namespace {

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

IPtr<IInstance> (*CreateInstance)(IInterface*, IPtr<IMsgServer>) = nullptr;
IPtr<IInstForm> (*CreateInstForm)(IInterface*, const TFormClass&) = nullptr;
IPtr<IInstBlock> (*CreateInstBlock)(IInterface*) = nullptr;

void InstallInstances() {
    CreateInstance = DoCreateInstance;
    CreateInstForm = DoCreateInstForm;
    CreateInstBlock = DoCreateInstBlock;
}

} // namespace instances
