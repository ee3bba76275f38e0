// Grumbo, the creature in the header's habitat.
export {};
