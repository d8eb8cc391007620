# -*- coding: utf-8 -*-
# Copyright: 2026 The KTOConfig4 developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    """The options module_utils/ktoconfig.py gives every module."""

    DOCUMENTATION = r'''
options:
  executable:
    description:
      - The ktoconfig program. Default is C(ktoconfig) on the PATH.
    type: path
attributes:
  action_group:
    description: Use C(group/ktoconfig.storage.ktoconfig) in C(module_defaults) to set defaults for this module.
    support: full
    membership:
      - ktoconfig.storage.ktoconfig
  check_mode:
    description: Can run in check mode and return the changed status it predicts without changing the target.
    support: full
'''

    # Modules that discover the arrays first.
    DISCOVERY = r'''
options:
  timeout:
    description:
      - Seconds to wait for the controllers' answers, 3 to 120.
    type: int
    default: 8
'''
