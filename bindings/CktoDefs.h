#pragma once

// An empty class the managed binding creates and destroys; it carries no data.
class CktoDefs {};
