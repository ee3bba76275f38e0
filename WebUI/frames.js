// The page's single animation heartbeat, shared by the visuals.
export {};
