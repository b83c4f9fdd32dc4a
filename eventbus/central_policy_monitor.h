// The central policy monitor: one thread per subkey of the central-policy
// key, fetching a policy and handing changed content to the console.
#pragma once

class CCentralPolicyMonitor {
 public:
  bool Init() { return true; }
  bool Start() { return true; }
  bool Stop() { return true; }
};
