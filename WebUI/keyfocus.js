// Keyboard ownership between the page and the host.
export {};
